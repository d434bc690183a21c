// Records, open and dynamic arrays, sets, strings, exceptions, nil objects and the loops.
type
  TPoint = record X, Y: Integer; end;
  TKind = (kNone, kSine, kSquare);
procedure Fill(var a: array of Integer); var i: Integer; begin for i := 0 to High(a) do a[i] := i * i; end;
function Sum(const a: array of Integer): Int64; var i: Integer; begin Result := 0; for i := Low(a) to High(a) do Result := Result + a[i]; end;
procedure Main();
var p: array of TPoint; a: array[0..9] of Integer; da: array of Integer;
  s: string; i: Integer; st: set of Byte; k: TKind; o: TObject; c: TComponent;
begin
  SetLength(p, 4); p[2].X := 5; p[3] := p[2];
  SetLength(da, 10); Fill(da); for i := 0 to 9 do a[i] := da[9 - i];
  Msg(IntToStr(Sum(da)) + ' ' + IntToStr(p[3].X));
  st := [1, 3, 5]; if 3 in st then s := Copy('abcdef', 2, 3);
  k := kSquare; if k <> kSine then Msg('square');
  case Length(s) of 0: Msg('none'); 3: Msg(s); else Msg('?'); end;
  for i := Low(a) to High(a) do s := s + Chr(65 + a[i] mod 26);
  o := nil; c := nil;
  if not (o is TComponent) then Msg('nil is nothing');
  try
    i := StrToInt('x');
  except
    Msg('err');
  finally
    Msg(s);
  end;
  repeat Dec(i) until i < 0;
  SetLength(da, 0);
end;
