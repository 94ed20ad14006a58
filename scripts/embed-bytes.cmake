# Writes the bytes of the file IN as a C++ initializer list ("0x89, 0x50, ...") into OUT, for a
# file that the program carries inside itself. Usage: cmake -DIN=... -DOUT=... -P embed-bytes.cmake
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f], ){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT}.tmp "// Generated from ${IN} by scripts/embed-bytes.cmake.\n${bytes}\n")
file(RENAME ${OUT}.tmp ${OUT})
