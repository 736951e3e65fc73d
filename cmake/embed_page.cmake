# Wraps the web page into a C++ source: cmake -DIN=page.html -DOUT=page.cpp -P embed_page.cmake
file(READ ${IN} content)
if(content MATCHES "\\)dro_page\"")
  message(FATAL_ERROR "${IN} holds the raw string's end marker")
endif()
file(WRITE ${OUT}.tmp "// Made by the build from src/web/page.html.\n#include \"web/http.h\"\n\nconst char* const web::page_html = R\"dro_page(${content})dro_page\";\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
