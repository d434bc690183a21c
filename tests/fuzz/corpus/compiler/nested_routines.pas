
function Mean(const xs: array of Double): Double;
var sum: Double; i: Integer;
  procedure Add(x: Double);
  begin
    sum := sum + x;
  end;
begin
  sum := 0;
  for i := 0 to High(xs) do Add(xs[i]);
  Result := sum / Length(xs);
end;

procedure Count(n: Integer);
var total: Integer;
  function Fact(k: Integer): Integer;
  begin
    if k <= 1 then Result := 1 else Result := k * Fact(k - 1);
    total := total + 1;
  end;
  procedure Show;
    procedure Inner;
    begin
      Msg('n=' + IntToStr(n) + ' fact=' + IntToStr(Fact(n)) + ' calls=' + IntToStr(total));
    end;
  begin
    Inner;
  end;
begin
  total := 0;
  Show;
end;

procedure Main();
begin
  Msg(FloatToStr(Mean([1, 2, 3, 4])));
  Count(5);
end;
