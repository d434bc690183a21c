-- The same search as queens.pas.txt.
local col = {}
local function safe(r, c)
  for i = 0, r - 1 do
    if col[i] == c or col[i] - c == i - r or col[i] - c == r - i then return false end
  end
  return true
end
local function place(r, n)
  if r == n then return 1 end
  local s = 0
  for c = 0, n - 1 do
    if safe(r, c) then col[r] = c; s = s + place(r + 1, n) end
  end
  return s
end
print(place(0, 10))
