-- The same recursion as ackermann.pas.txt.
local function ack(m, n)
  if m == 0 then return n + 1
  elseif n == 0 then return ack(m - 1, 1)
  else return ack(m - 1, ack(m, n - 1)) end
end
print(string.format("%d", ack(2, 2000) + ack(3, 7)))
