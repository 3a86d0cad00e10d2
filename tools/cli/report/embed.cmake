# Writes OUT, a C++ source that defines the review page's style sheet and
# script from the files STYLE and SCRIPT, as raw string pieces short enough
# for every compiler.
function(corvane_embed_text name path out_var)
  file(READ "${path}" text)
  string(LENGTH "${text}" length)
  set(pieces "")
  set(offset 0)
  while(offset LESS length)
    string(SUBSTRING "${text}" ${offset} 4000 piece)
    string(APPEND pieces "        R\"corvane(${piece})corvane\",\n")
    math(EXPR offset "${offset} + 4000")
  endwhile()
  set(${out_var} "std::string ${name}()\n{\n    static const char* const kPieces[] = {\n${pieces}    };\n    std::string text;\n    for (const char* piece : kPieces) text += piece;\n    return text;\n}\n" PARENT_SCOPE)
endfunction()

corvane_embed_text(reportStyle "${STYLE}" style)
corvane_embed_text(reportScript "${SCRIPT}" script)
file(WRITE "${OUT}.tmp" "// Generated from tools/cli/report/ by embed.cmake.\n#include \"report_page.h\"\n\nnamespace corvane::cli {\n\n${style}\n${script}\n}  // namespace corvane::cli\n")
file(RENAME "${OUT}.tmp" "${OUT}")
