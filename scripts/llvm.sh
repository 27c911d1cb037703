# The project's one LLVM, sourced by setup.sh, format.sh, complexity.sh and fuzz.sh: clang-format
# (the one formatting and the Formatting test), clang-tidy (the FunctionComplexity test), clang
# with libFuzzer (the fuzz target) and llvm-symbolizer (a finding's stack). Debian 12 and Debian 13 both carry LLVM 19 (19.1.7) in
# main, so the formatting is the same on both releases; Debian 13 has no LLVM 14.
llvm_version=19
