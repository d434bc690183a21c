// Statements: if/else, case, for (up and down), while, repeat, break, continue, with, goto.
var r: record a, b: Integer; end;
procedure Main();
var i, s: Integer;
label Done;
begin
  s := 0;
  for i := 1 to 4 do s := s + i;
  Msg(IntToStr(s));                      // expect: 10
  s := 0;
  for i := 5 downto 1 do s := s * 10 + i;
  Msg(IntToStr(s));                      // expect: 54321
  i := 0;
  while i < 100 do begin
    i := i + 7;
    if i mod 2 = 0 then continue;
    if i > 30 then break;
  end;
  Msg(IntToStr(i));                      // expect: 35
  i := 0;
  repeat i := i + 3 until i >= 10;
  Msg(IntToStr(i));                      // expect: 12
  for i := 1 to 3 do
    case i of
      1: Msg('one');                     // expect: one
      2, 3: if i = 2 then Msg('two') else Msg('three');
    end;
  // expect: two
  // expect: three
  case 7 of
    1..5: Msg('low');
  else
    Msg('other');                        // expect: other
  end;
  with r do begin a := 4; b := 5; end;
  Msg(IntToStr(r.a * r.b));              // expect: 20
  i := 3;
  if i = 3 then goto Done;
  Msg('not here');
Done:
  Msg('jumped at ' + IntToStr(i));       // expect: jumped at 3
  for i := 3 to 1 do Msg('never');
  Msg('end');                            // expect: end
end;
