# Writes a source file that registers the resource text of IN at start-up.
file(READ ${IN} text)
string(FIND "${text}" ")VUI\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN}: the text may not contain )VUI\"")
endif()
file(WRITE ${OUT} "#include <platform/win32/ui_script.h>\nstatic vorn::win32::ui::ResourceRegistration gResources(\"${NAME}\", R\"VUI(${text})VUI\");\n")
