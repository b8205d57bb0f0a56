# Writes the files an installation puts beside the programs, as the built
# orvocli prints them from its command table: the completion scripts of
# bash, zsh and fish and the manual page, under SHARE where each is found
# (bash-completion/completions, zsh/site-functions,
# fish/vendor_completions.d, man/man1).
#   cmake -DORVOCLI=<built orvocli> -DSHARE=<folder> -P share_files.cmake
# A leak report of a sanitizer build at the program's exit is no failure here
# (the tests check for those).
function(write_output file)
  get_filename_component(dir "${SHARE}/${file}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 "${ORVOCLI}" ${ARGN}
    OUTPUT_FILE "${SHARE}/${file}.new"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ORVOCLI} ${ARGN} failed: ${rc}")
  endif()
  file(RENAME "${SHARE}/${file}.new" "${SHARE}/${file}")
endfunction()

write_output(bash-completion/completions/orvocli completion bash)
write_output(zsh/site-functions/_orvocli completion zsh)
write_output(fish/vendor_completions.d/orvocli.fish completion fish)
write_output(man/man1/orvocli.1 __man)
