{$IFNDEF FOO}{$DEFINE FOO}{$ENDIF}
{$IFDEF foo} const a = 1; {$ELSE} const a = 2; {$ENDIF}
{$UNDEF FOO}
{$IFDEF WIN32}{$IFDEF VER23}var x: Integer;{$ENDIF}{$ENDIF}
{ a comment {$IFDEF X} } (* {$I a.inc} *) 'str {$ENDIF}'
// {$ELSE}
begin end.