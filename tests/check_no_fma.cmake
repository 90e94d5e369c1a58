# Fails when the machine code of the kernels or of the shared library holds a
# fused multiply-add: every product must be rounded before it is summed, and
# compilers contract a + b * c into one instruction whenever -ffp-contract
# allows it (GCC 12 for aarch64 does so in C++ even at -O2). Run as
#   cmake -DOBJDUMP=... -DFILES="a.o|b.o|lib.so" -P check_no_fma.cmake
string(REPLACE "|" ";" files "${FILES}")
# x86: vfmadd231ps, vfnmsub132sd, vfmaddsub...; aarch64: fmadd, fmsub, fnmadd,
# fnmsub (scalar), fmla, fmls (vector, by element too), fmlal/fmlsl (half
# precision) and SVE's fmad, fmsb, fnmla, fnmls, fnmad, fnmsb.
set(x86_fused "[ \t]v?f(n)?m(add|sub|addsub|subadd)[0-9]*[ps][sdh]")
set(arm_fused "[ \t]f(n)?m(add|sub|la|ls|lal2?|lsl2?|ad|sb)[ \t]")
set(products 0)
foreach(file IN LISTS files)
  execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn "${file}" OUTPUT_VARIABLE code RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} could not disassemble ${file}")
  endif()
  string(REGEX MATCHALL "(${x86_fused}|${arm_fused})[^\n]*" fused "${code}")
  if(fused)
    list(GET fused 0 first)
    list(LENGTH fused n)
    message(FATAL_ERROR "${file}: ${n} fused multiply-add instructions, the first: ${first}")
  endif()
  string(REGEX MATCHALL "[ \t](v?mul[ps][sd]|fmul)[ \t]" mul "${code}")
  list(LENGTH mul n)
  math(EXPR products "${products} + ${n}")
endforeach()
# The disassembly really held the kernels' arithmetic.
if(products EQUAL 0)
  message(FATAL_ERROR "no floating-point product found in: ${FILES}")
endif()
list(LENGTH files n)
message(STATUS "${n} files, ${products} floating-point products, no fused multiply-add")
