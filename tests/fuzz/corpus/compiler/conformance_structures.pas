// Sets, records, static and dynamic arrays, enumerations.
type
  TColor = (Red, Green, Blue);
  TColors = set of TColor;
  TPoint = record x, y: Integer; end;
var
  grid: array[1..3] of Integer;
  pts: array of TPoint;
  cs: TColors;
  p, q: TPoint;
procedure Main();
var i, sum: Integer; d: array of Integer; chars: set of Char; other: TColors;
begin
  cs := [Red, Blue];
  if Green in cs then Msg('green') else Msg('no green');   // expect: no green
  // A set constructor takes its set type only when stored, so operands are variables.
  other := [Green];
  cs := cs + other;
  other := [Red];
  cs := cs - other;
  if (Green in cs) and not (Red in cs) then Msg('set ok');  // expect: set ok
  other := [Green, Blue, Red];
  cs := cs * other;
  Include(cs, Red);
  Exclude(cs, Blue);
  other := [Red, Green];
  if cs = other then Msg('include/exclude');                // expect: include/exclude
  other := [Green];
  if (other <= cs) and not (cs <= other) then Msg('subset'); // expect: subset
  chars := ['a', 'b', 'c', 'x'];
  if ('b' in chars) and not ('d' in chars) then Msg('char set'); // expect: char set
  Msg(IntToStr(Ord(Blue)));                                 // expect: 2
  for i := 1 to 3 do grid[i] := i * i;
  Msg(IntToStr(grid[1] + grid[2] + grid[3]));               // expect: 14
  SetLength(d, 4);
  for i := 0 to High(d) do d[i] := i + 1;
  SetLength(d, 6);
  sum := 0;
  for i := 0 to Length(d) - 1 do sum := sum + d[i];
  Msg(IntToStr(Length(d)) + ' ' + IntToStr(sum));           // expect: 6 10
  p.x := 3; p.y := 4;
  q := p;
  q.x := 30;
  Msg(IntToStr(p.x) + ',' + IntToStr(q.x));                 // expect: 3,30
  SetLength(pts, 2);
  pts[1] := p;
  Msg(IntToStr(pts[1].y + pts[0].x));                       // expect: 4
end;
