# Writes OUT, one translation unit that includes every .cpp of a generated
# module in DIR, so that a build can compile a module whose file list is only
# known once the generator has run.
file(GLOB sources ${DIR}/*.cpp)
list(SORT sources)
set(text "// Every file of the generated module in ${DIR}.\n")
foreach(source ${sources})
  string(APPEND text "#include \"${source}\"\n")
endforeach()
file(WRITE ${OUT}.tmp "${text}")
file(RENAME ${OUT}.tmp ${OUT})
