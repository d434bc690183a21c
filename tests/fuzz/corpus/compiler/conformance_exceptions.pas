// Exceptions: try/except, try/finally, nesting, RaiseException and the exception routines,
// re-raising, runtime errors caught by the script.
var log: string;

procedure Inner;
begin
  try
    RaiseException(erCustomError, 'boom');
  finally
    log := log + 'F';
  end;
  log := log + 'X';
end;

procedure Main();
var a, b: Integer;
begin
  try
    Inner;
  except
    log := log + 'E';
    Msg(ExceptionParam);                         // expect: boom
    if ExceptionType = erCustomError then Msg('custom'); // expect: custom
  end;
  Msg(log);                                      // expect: FE
  try
    try
      a := 1; b := 0;
      a := a div b;
    except
      Msg(ExceptionToString(ExceptionType, ExceptionParam)); // expect: divide by Zero
      RaiseLastException;
    end;
  except
    Msg('reraised');                             // expect: reraised
  end;
  try
    Msg('body');                                 // expect: body
  finally
    Msg('finally');                              // expect: finally
  end;
  try
    RaiseException(erCustomError, 'uncaught');
  finally
    Msg('cleanup');                              // expect: cleanup
  end;
  Msg('never');
end;
// The uncaught exception ends the run; its error line names the statement reached last,
// the one in the finally part that ran on the way out.
// expect error: [Error] (45:5): Runtime error: uncaught
// expect exit: 2
