// Built-in routines and the host library reached from scripts.
procedure Main();
var v: Variant; i: Int64;
begin
  Msg(IntToStr(Round(Sqrt(16.0))));        // expect: 4
  Msg(IntToStr(Round(Sin(Pi / 2) * 100))); // expect: 100
  Msg(IntToStr(Round(Cos(0) * 7)));        // expect: 7
  Msg(FloatToStr(Abs(-2.5)));              // expect: 2.500000000000
  Msg(FloatToStr(Int(3.75)));              // expect: 3.000000000000
  Msg(FloatToStr(Frac(-2.75)));            // expect: -0.750000000000
  Msg(FloatToStr(Sqr(-3)));                // expect: 9.000000000000
  Msg(FloatToStr(LogN(2, 8)));             // expect: 3.000000000000
  Msg(FloatToStr(IntPower(2, -2)));        // expect: 0.250000000000
  i := StrToInt64('9000000000');
  Msg(Int64ToStr(i + 1));                  // expect: 9000000001
  Msg(FloatToStr(StrToFloat('1.5') * 2));  // expect: 3.000000000000
  v := 5;
  v := v + 2;
  Msg(IntToStr(v));                        // expect: 7
  if VarIsNull(Null) and VarIsEmpty(Unassigned) then Msg('variants'); // expect: variants
  Msg(IntToStr(Ord('A')) + Chr(66));       // expect: 65B
  Msg(IntToStr(Length(IntToStr(-123))));   // expect: 4
  Msg(FloatToStr(Ln(0)));
end;
// expect error: [Error] (23:3): Runtime error: divide by Zero
// expect exit: 2
