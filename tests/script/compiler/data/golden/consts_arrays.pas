// Constant expressions the compiler folds, static and nested dynamic arrays, sets and strings.
const N = 64; HALF = N div 2; A4 = 440.0; TWO = 2 * 3.14159265; NEG = -N; MASK = N shl 2 or 1;
      HELLO = 'hel' + 'lo' + #33; CH = Chr(65); CODE = Ord('a') + 1; BIG = $7FFFFFFF;
      RATIO = A4 / N; FLAG = (N > 10) and not False;
type TNote = (nC, nD, nE);
     TNotes = set of TNote;
     TRow = array[0..HALF - 1] of Double;
     TGrid = array of array of Integer;
var row: TRow; grid: TGrid; m: array of array of Double; notes: TNotes; s: string;
    i, j: Integer; cs: set of Char;
procedure Main();
begin
  for i := 0 to HALF - 1 do row[i] := A4 * i / N;
  SetLength(grid, 3);
  for i := 0 to 2 do begin
    SetLength(grid[i], 4);
    for j := 0 to 3 do grid[i][j] := i * 10 + j;
  end;
  SetLength(m, 2); SetLength(m[1], 2); m[1][1] := RATIO * TWO;
  notes := [nC, nE];
  Include(notes, nD);
  if nD in notes then s := HELLO + CH;
  cs := ['a', 'b'];
  if ('a' in cs) and FLAG then s := s + IntToStr(CODE + NEG + MASK + BIG);
  Msg(s + IntToStr(grid[2][3]) + FloatToStr(m[1][1] + row[HALF - 1]));
  Msg(IntToStr(High(row)) + IntToStr(Low(grid)) + IntToStr(Length(grid[1])));
end;
