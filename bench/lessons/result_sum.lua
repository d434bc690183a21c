-- The same loop as result_sum.pas.txt.
local a = {}
local function total(n)
  local r = 0.0
  for i = 0, n - 1 do r = r + a[i] * 0.5 end
  return r
end
for i = 0, 999 do a[i] = i * 0.001 end
local s = 0.0
for k = 1, 5000 do s = s + total(1000) end
print(math.floor(s + 0.5))
