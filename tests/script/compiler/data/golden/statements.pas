// Every statement form in one script.
type TPair = record a, b: Integer; end;
     TKind = (kOne, kTwo, kThree);
const Limit = 10;
var p: TPair; k: TKind; i, j: Integer; s: string; c: Char; x: Extended;
    arr: array of Integer; st: array[1..3] of Integer; ok: Boolean;
function Twice(v: Integer): Integer;
begin
  Result := v * 2;
end;
procedure Swap(var a, b: Integer);
var t: Integer;
begin
  t := a; a := b; b := t;
end;
label Done;
begin
  for i := 1 to Limit do begin
    if i mod 2 = 0 then continue;
    j := j + Twice(i);
    if j > 50 then break;
  end;
  for i := 3 downto 1 do st[i] := i;
  repeat Inc(j) until j >= 100;
  while j > 0 do j := j - 7;
  case j of
    -7..-1: k := kOne;
    0, 1: k := kTwo;
  else k := kThree;
  end;
  with p do begin a := 1; b := a + 1; end;
  Swap(p.a, p.b);
  s := 'abc' + IntToStr(j);
  c := s[2];
  s[1] := 'X';
  SetLength(arr, 3);
  arr[0] := Length(s);
  x := Sqrt(2.0) * arr[0];
  ok := (x > 1) and not (k = kOne);
  try
    i := StrToInt('12');
  except
    i := -1;
  end;
  try
    Msg(s);
  finally
    Msg('done');
  end;
  if ok then goto Done;
  exit;
Done:
end.
