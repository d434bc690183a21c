// Samples computed in a loop and handed to the output, with an over-range one.
procedure Main();
var i: Integer; y, ph: Double;
begin
  SetMode(8000, 256);
  ph := 0;
  for i := 0 to 999 do
  begin
    ph := ph + 440.0 / 8000;
    if ph > 1 then ph := ph - 1;
    y := 30000 * Sin(2 * Pi * ph);
    if i = 500 then y := 40000;
    if not OutData(Round(y)) then Break;
  end;
  Msg(IntToStr(i));
end;
