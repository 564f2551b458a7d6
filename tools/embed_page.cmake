# Writes the page as a char array (no terminating zero) for render_html.cpp:
# cmake -DIN=html_page.html -DOUT=html_page.inc -P embed_page.cmake
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(([^,]*,){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp" "constexpr char kPage[] = {\n${bytes}};\n")
file(RENAME "${OUT}.tmp" "${OUT}")
