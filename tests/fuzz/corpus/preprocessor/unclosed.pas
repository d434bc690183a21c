{$IFDEF A}
{$IFDEF B}
{$ELSE}
{$ENDIF}
begin end.