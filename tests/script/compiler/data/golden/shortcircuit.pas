{$B+} {$R-} {$mode delphi} {$I nothing.inc}
// Boolean operators with full evaluation; directive-like comments stay comments.
function T(n: Integer): Boolean; begin Msg(IntToStr(n)); Result := True; end;
function F(n: Integer): Boolean; begin Msg(IntToStr(n)); Result := False; end;
var b: Boolean;
procedure Main();
begin
  b := F(1) and T(2);
  b := T(3) or F(4);
  if T(5) and F(6) and T(7) then Msg('no');
  if F(8) or T(9) then b := T(10) and T(11);
  if b and True then Msg('b');
  b := not b xor (F(12) or False);
end;
