// Routines: value, var and out parameters, functions with Result and Exit, recursion,
// forward declarations, nested calls, open arrays, local variables that start fresh.
function Fact(n: Integer): Integer;
begin
  if n <= 1 then Result := 1 else Result := n * Fact(n - 1);
end;

function IsOdd(n: Integer): Boolean; forward;

function IsEven(n: Integer): Boolean;
begin
  if n = 0 then Result := True else Result := IsOdd(n - 1);
end;

function IsOdd(n: Integer): Boolean;
begin
  if n = 0 then Result := False else Result := IsEven(n - 1);
end;

procedure Swap(var a, b: Integer);
var t: Integer;
begin
  t := a; a := b; b := t;
end;

procedure Twice(x: Integer; out y: Integer);
begin
  x := x * 2;
  y := x;
end;

function Sum(const v: array of Integer): Integer;
var i: Integer;
begin
  Result := 0;
  for i := 0 to High(v) do Result := Result + v[i];
end;

function FirstNeg(a, b, c: Integer): Integer;
begin
  Result := 0;
  if a < 0 then begin Result := a; Exit; end;
  if b < 0 then begin Result := b; Exit; end;
  Result := c;
end;

function Counter: Integer;
var n: Integer;
begin
  n := n + 1;
  Result := n;
end;

procedure Main();
var a, b, y: Integer;
begin
  Msg(IntToStr(Fact(10)));                     // expect: 3628800
  if IsEven(10) and IsOdd(7) then Msg('forward ok'); // expect: forward ok
  a := 1; b := 2;
  Swap(a, b);
  Msg(IntToStr(a) + IntToStr(b));              // expect: 21
  a := 5;
  Twice(a, y);
  Msg(IntToStr(a) + ' ' + IntToStr(y));        // expect: 5 10
  Msg(IntToStr(Sum([1, 2, 3, 4])));            // expect: 10
  Msg(IntToStr(FirstNeg(1, -2, -3)));          // expect: -2
  Counter;
  Msg(IntToStr(Counter));                      // expect: 1
end;
