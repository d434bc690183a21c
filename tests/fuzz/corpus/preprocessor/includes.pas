{$DEFINE DEBUG}
{$I a.inc}
{$IFDEF DEBUG}
procedure Dbg; begin Msg('d'); end;
{$ELSE}
procedure Dbg; begin end;
{$ENDIF}
begin Dbg; Helper; end.
procedure Helper;
begin
  {$I b.inc}
end;
Msg('from b') // no line break at the end