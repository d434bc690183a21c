-- The same smoother as onepole.pas.txt (Lua returns the new value where Pascal writes it through
-- a var parameter).
local function step(y, x, a) return y + a * (x - y) end
local y, acc = 0.0, 0.0
for i = 1, 1000000 do
  local x
  if (i // 100) % 2 == 0 then x = 1.0 else x = -1.0 end
  y = step(y, x, 0.05)
  acc = acc + math.abs(y)
end
print(string.format("%d", math.floor(acc + 0.5)))
