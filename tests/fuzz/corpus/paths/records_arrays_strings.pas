// Fields of records in dynamic arrays, array elements indexed by loop variables, strings built
// in a loop, a case over a computed value, while and repeat.
type TPartial = record f, a, ph: Double; n: Integer; end;
var p: array of TPartial; buf: array of Double;
procedure Main();
var i, k, w: Integer; s: string; acc: Double;
begin
  SetLength(p, 5); SetLength(buf, 16);
  for k := 0 to 4 do begin p[k].f := 100 * (k + 1); p[k].a := 1.0 / (k + 1); p[k].n := k; end;
  acc := 0;
  for i := 0 to 63 do
  begin
    for k := 0 to High(p) do
    begin
      p[k].ph := p[k].ph + p[k].f / 8000;
      if p[k].ph >= 1 then p[k].ph := p[k].ph - 1;
      acc := acc + p[k].a * Sin(2 * Pi * p[k].ph);
    end;
    buf[i mod 16] := acc;
    w := i mod 4;
    case w of
      0: s := s + 'a';
      1: s := s + IntToStr(p[w].n);
    else s := s + '-';
    end;
  end;
  k := 0;
  while k < Length(s) do k := k + 3;
  repeat Dec(k) until k < 10;
  Msg(s + ' ' + IntToStr(k) + ' ' + FloatToStr(buf[5]));
  Msg(FloatToStr(buf[16]));
end;
