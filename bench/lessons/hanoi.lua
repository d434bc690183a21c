-- The same recursion as hanoi.pas.txt; the count is an upvalue, as a Lua program would keep it.
local moves = 0
local function move(n, src, dst, via)
  if n > 0 then
    move(n - 1, src, via, dst)
    moves = moves + src * 3 + dst
    move(n - 1, via, dst, src)
  end
end
move(21, 1, 3, 2)
print(moves)
