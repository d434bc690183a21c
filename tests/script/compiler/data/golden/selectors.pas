// Results read through selectors, chained selectors and procedural values.
type R = record a: Integer; s: string; w: WideString; b: array of Integer;
  cb: function(x: Integer): Integer; end;
var calls: Integer;
function Twice(x: Integer): Integer; begin Result := 2 * x; end;
function F(x: Integer): R;
begin
  calls := calls + 1;
  Result.a := x * 2; Result.s := 'hey'; Result.w := 'wide';
  SetLength(Result.b, 3); Result.b[2] := x + 5; Result.cb := @Twice;
end;
function S: string; begin Result := 'abc'; end;
function W: WideString; begin Result := 'xyz'; end;
function A(n: Integer): array of Integer; begin SetLength(Result, n); Result[n - 1] := 7; end;
var i: Integer;
procedure Main();
begin
  Msg(IntToStr(F(21).a)); Msg(F(1).s);
  Msg(S()[2]); Msg(S[3]); Msg(W()[1]);
  i := 2; Msg(IntToStr(F(10).b[i])); Msg(F(1).s[2] + F(1).w[4]);
  Msg(IntToStr(A(4)[3])); Msg(IntToStr(F(3).cb(F(1).a)));
  i := F(i).a + F(F(3).a).a;
  while F(i).a < 0 do i := i + 1;
end;
