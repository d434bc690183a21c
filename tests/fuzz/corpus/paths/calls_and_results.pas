// Recursion into Result, var parameters, a function's result as a reference, Int64 and Currency.
function Fib(n: Integer): Integer;
begin
  if n < 2 then Result := n else Result := Fib(n - 1) + Fib(n - 2);
end;
procedure Step(var y: Double; x, a: Double);
begin
  y := y + a * (x - y);
end;
procedure Bump(var k: Integer; var w: Int64);
begin
  Inc(k); Dec(w, 3); w := w * 2147483647;
end;
function Mix(a: Integer; b: Double): Double;
begin
  Result := a / b;
  if a mod 3 = 0 then Result := Result * -1;
end;
procedure Main();
var i, k: Integer; y, s: Double; w: Int64; c: Currency;
begin
  Msg(IntToStr(Fib(10)));
  y := 0; s := 0; k := 2147483640; w := 5; c := 1.2345;
  for i := 1 to 40 do
  begin
    if (i div 4) mod 2 = 0 then Step(y, 1, 0.25) else Step(y, -1, 0.25);
    Bump(k, w);
    s := s + Mix(i, i - 20.5);
    c := c * 1.5;
  end;
  Msg(FloatToStr(y) + ' ' + IntToStr(k) + ' ' + IntToStr(w) + ' ' + FloatToStr(s));
  Msg(FloatToStr(c));
  Msg(FloatToStr(Mix(4, 0)));
end;
