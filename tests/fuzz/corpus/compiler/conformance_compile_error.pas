// A compile error is listed with its position; nothing runs.
procedure Main();
begin
  Msg('never');
  Undeclared(1);
end;
// expect error: [Error] (5:3): Unknown identifier 'Undeclared'
// expect exit: 1
