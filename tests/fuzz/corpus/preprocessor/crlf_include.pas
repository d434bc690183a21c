{$I a.inc}
{$INCLUDE b.inc}begin
end.const x = 1;
{$IFDEF X}
{$ENDIF}