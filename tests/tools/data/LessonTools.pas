unit LessonTools;
interface
function Twice(const s: string): string;
implementation
function Twice(const s: string): string;
begin
  Result := s + s;
end;
end.
