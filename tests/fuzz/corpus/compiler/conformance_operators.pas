// Operators: arithmetic ("/" on integers divides as integers), div/mod with signs, comparisons, Boolean, bitwise, shifts, reals,
// integer wrap-around.
procedure Main();
var a, b: Integer; x: Extended; c: Cardinal; bb: Byte; t, f: Boolean;
begin
  a := 17; b := 5;
  Msg(IntToStr(a + b * 2 - 1));          // expect: 26
  Msg(IntToStr(a div b) + ' ' + IntToStr(a mod b));         // expect: 3 2
  Msg(IntToStr(-a div b) + ' ' + IntToStr(-a mod b));       // expect: -3 -2
  Msg(IntToStr(a and b) + ' ' + IntToStr(a or b) + ' ' + IntToStr(a xor b)); // expect: 1 21 20
  Msg(IntToStr(a shl 2) + ' ' + IntToStr(a shr 1));         // expect: 68 8
  Msg(IntToStr(not 0));                  // expect: -1
  t := True; f := False;
  if (t and not f) or (a < b) then Msg('bool ok');          // expect: bool ok
  if (t xor f) and (a >= 17) and (b <> 4) and (a > b) and (b <= 5) then Msg('cmp ok'); // expect: cmp ok
  Msg(IntToStr(7 / 2));                  // expect: 3
  x := 7.0 / 2;
  Msg(FloatToStr(x));                    // expect: 3.500000000000
  Msg(FloatToStr(x * 2 - 0.5));          // expect: 6.500000000000
  Msg(IntToStr(Round(2.5)) + ' ' + IntToStr(Round(3.5)) + ' ' + IntToStr(Trunc(-2.7))); // expect: 2 4 -2
  a := 2147483647;
  a := a + 1;
  Msg(IntToStr(a));                      // expect: -2147483648
  c := 0;
  c := c - 1;
  Msg(IntToStr(c));                      // expect: 4294967295
  bb := 250;
  bb := bb + 10;
  Msg(IntToStr(bb));                     // expect: 4
  Msg(IntToStr(-(-5)));                  // expect: 5
end;
