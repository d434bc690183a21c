// Strings and characters: concatenation, indexing, Length, Copy, Pos, Delete, Insert, case
// conversion, Trim, padding, comparison, conversions.
procedure Main();
var s, t: string; c: Char; i: Integer;
begin
  s := 'Hello';
  t := s + ', ' + 'world';
  Msg(t);                                // expect: Hello, world
  Msg(IntToStr(Length(t)));              // expect: 12
  c := t[1];
  Msg(c + t[Length(t)]);                 // expect: Hd
  t[1] := 'J';
  Msg(t);                                // expect: Jello, world
  Msg(Copy(t, 8, 5));                    // expect: world
  Msg(IntToStr(Pos('lo', t)));           // expect: 4
  Delete(t, 6, 7);
  Msg(t);                                // expect: Jello
  Insert('--', t, 3);
  Msg(t);                                // expect: Je--llo
  Msg(UpperCase('abc') + LowerCase('DEF')); // expect: ABCdef
  Msg('[' + Trim('  x y  ') + ']');      // expect: [x y]
  Msg(PadL('7', 3) + '|' + PadZ('7', 3)); // expect:   7|007
  if 'abc' < 'abd' then Msg('less');     // expect: less
  if s = 'Hello' then Msg('equal');      // expect: equal
  i := StrToInt('123') + 1;
  Msg(IntToStr(i));                      // expect: 124
  Msg(IntToStr(StrToIntDef('x1', -1)));  // expect: -1
  s := '';
  for i := 1 to 3 do s := s + Chr(Ord('a') + i - 1);
  Msg(s);                                // expect: abc
  Msg(StringOfChar('*', 4));             // expect: ****
end;
