// A script's own declarations with the names of library routines a lesson author might also
// find in a Pascal book: they are the script's own and keep their meaning.
type TWave = (Sign, Odd, Floor);
     Ceil = record Lo, Hi: Integer; end;
const Tanh = 3; Cosh = 'cosh'; RandSeed = 42;
var Random: Integer; Sinh: Double; c: Ceil; w: TWave;
function Max(a, b: Integer): Integer;
begin
  if a > b then Result := a else Result := b;
end;
function Min(a, b: Extended): Extended;
begin
  if a < b then Result := a else Result := b;
end;
procedure Randomize;
begin
  Random := (Random * 1103515245 + 12345) and $7FFFFFFF;
end;
function IntToHex(v, digits: Integer): string;
begin
  Result := IntToStr(v) + ':' + IntToStr(digits);
end;
function SameText(const a, b: string): Boolean;
begin
  Result := UpperCase(a) = UpperCase(b);
end;
procedure Main();
var Log2, Sign2: Integer; UpCase: Char;
begin
  Random := RandSeed;
  Randomize;
  Sinh := Min(1.5, Tanh);
  Log2 := Max(Random mod 7, Tanh);
  Sign2 := Ord(Odd);
  UpCase := 'u';
  w := Floor;
  c.Lo := Log2; c.Hi := Sign2;
  Inc(c.Lo); Dec(c.Hi);
  if SameText(Cosh, 'COSH') then Msg(IntToHex(c.Lo, c.Hi) + UpCase);
  if w = Sign then Exit;
  Msg(FloatToStr(Sinh));
end;
