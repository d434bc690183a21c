// Wrap-around at each integer width, infinities, NaN, division by zero inside loops.
var g: array of Double; b: Byte; sh: ShortInt; wd: Word; sm: SmallInt; lw: Cardinal;
procedure Main();
var i, j, q: Integer; x, y: Double; e: Extended; n: Int64;
begin
  b := 250; sh := 120; wd := 65530; sm := 32760; lw := 4294967290; n := 9223372036854775800;
  for i := 1 to 10 do
  begin
    b := b + 1; sh := sh + 2; wd := wd + 1; sm := sm + 2; lw := lw + 1; n := n + 1;
  end;
  Msg(IntToStr(b) + ' ' + IntToStr(sh) + ' ' + IntToStr(wd) + ' ' + IntToStr(sm) + ' ' +
    IntToStr(lw) + ' ' + IntToStr(n));
  SetLength(g, 8);
  x := 1e300; y := 0;
  for i := 0 to 7 do
  begin
    g[i] := x * i;
    y := y + Sqrt(i) - Sin(i * 0.5);
    x := x * 10;
  end;
  Msg(FloatToStr(y));
  e := 0;
  j := 0;
  try
    for i := 3 downto -3 do begin q := 100 div i; j := j + q; end;
  except
    Msg('div ' + IntToStr(j) + ' ' + ExceptionParam);
  end;
  try
    e := 1 / e;
  except
    Msg('fdiv');
  end;
  i := Round(1e20);
  Msg(IntToStr(i));
end;
