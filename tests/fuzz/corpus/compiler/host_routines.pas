// Every host routine once, with a short output.
var i, n: Integer; x, y: Extended; s: string;
  d: record xs, ys: Integer; y, b, x, a: array of Extended; end;
procedure Main();
begin
  SetMode(8000, 256);
  Msg(Format('fs=%d %s %.3f', [GetSampleRate(), 'x', 1.5]));
  x := Exp(0.5) + Sqr(2) + ArcTan(1) + Ln(2) + Frac(2.5) + Log10(100) + Log2(8) + LogN(3, 9);
  x := x + Hypot(3, 4) + IntPower(2, 10) + Power(2, 0.5) + Tan(0.1) + Cotan(0.5);
  x := x + ArcCos(0.5) + ArcSin(0.5) + ArcTan2(1, 2);
  cmd('kaneinit');
  IIRinit(d.xs, 1, 2, [0.5, 0.25]);
  d.b[0] := 0.9; d.b[1] := -0.2; d.a[0] := 1;
  for i := 0 to 600 do begin
    y := IIR(d.xs, cmd('kane') * 1000) + x;
    if not OutData(Round(y)) then Break;
    if isStop() then Break;
  end;
  n := 0;
  while IIROut(d.xs, 0) and (n < 100) do Inc(n);
  s := IntToStr(n);
  Msg(s + ' ' + FloatToStr(cmd('vr1*2+vr2')));
end;
