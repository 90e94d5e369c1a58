# Fails when the machine code of the kernels or of the shared library holds a
# fused multiply-add: every product must be rounded before it is summed, and
# AVX-512 F and FMA both carry fused forms that a compiler contracts into
# whenever -ffp-contract allows it. Run as
#   cmake -DOBJDUMP=... -DFILES="a.o|b.o|lib.so" -P check_no_fma.cmake
string(REPLACE "|" ";" files "${FILES}")
set(products 0)
foreach(file IN LISTS files)
  execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn "${file}" OUTPUT_VARIABLE code RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} could not disassemble ${file}")
  endif()
  string(REGEX MATCHALL "[ \t]v?f(n)?m(add|sub|addsub|subadd)[0-9]*[ps][sdh][^\n]*" fused "${code}")
  if(fused)
    list(GET fused 0 first)
    list(LENGTH fused n)
    message(FATAL_ERROR "${file}: ${n} fused multiply-add instructions, the first: ${first}")
  endif()
  string(REGEX MATCHALL "[ \t]vmulp[sd][ \t]" mul "${code}")
  list(LENGTH mul n)
  math(EXPR products "${products} + ${n}")
endforeach()
# The disassembly really held the vector kernels.
if(products EQUAL 0)
  message(FATAL_ERROR "no vector product found in: ${FILES}")
endif()
list(LENGTH files n)
message(STATUS "${n} files, ${products} vector products, no fused multiply-add")
