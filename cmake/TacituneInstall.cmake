# What `cmake --install` puts beside the tool: its manual page and its bash
# completion, under the conventional paths of the prefix
# (share/man/man1/tacitune.1, share/bash-completion/completions/tacitune).
include(GNUInstallDirs)

configure_file(${CMAKE_SOURCE_DIR}/tools/share/tacitune.1 ${CMAKE_BINARY_DIR}/share/man/man1/tacitune.1 @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/share/man/man1/tacitune.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(
  FILES ${CMAKE_SOURCE_DIR}/tools/share/tacitune.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME tacitune)
