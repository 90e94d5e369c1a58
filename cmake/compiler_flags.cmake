# Flags every target of the project shares.
#
# -ffp-contract=off: the outputs are defined operation by operation (every
# product and sum rounded to float), so the compiler must never fuse a
# multiply and an add, on any target flags. No -ffast-math anywhere.
add_library(depthcloud_flags INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(depthcloud_flags INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wundef
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast>
    -ffp-contract=off -fno-fast-math)
  if(DEPTHCLOUD_WERROR)
    target_compile_options(depthcloud_flags INTERFACE -Werror)
  endif()
elseif(MSVC)
  # /fp:precise does not contract a*b+c into an FMA (since VS 2022; /fp:contract would).
  target_compile_options(depthcloud_flags INTERFACE /W4 /fp:precise)
  if(DEPTHCLOUD_WERROR)
    target_compile_options(depthcloud_flags INTERFACE /WX)
  endif()
endif()

if(DEPTHCLOUD_SANITIZE)
  add_compile_options(-fsanitize=${DEPTHCLOUD_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${DEPTHCLOUD_SANITIZE})
endif()
