# What a user finds beside the programs: a man page for each (made at build
# time from docs/man/<program>.txt, which also gives platereport's and
# plateshard's --help), bash completion and the package's Debian changelog.
find_program(PLATEBENCH_DOC_PYTHON NAMES python3 REQUIRED)
set(platebench_docs_dir ${CMAKE_BINARY_DIR}/generated)
# SOURCE_DATE_EPOCH, when set, fixes the dates, so a rebuild gives the same bytes.
string(TIMESTAMP platebench_doc_date "%Y-%m-%d" UTC)
string(TIMESTAMP platebench_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(platebench_man_pages)
foreach(program IN LISTS platebench_programs)
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${program}.txt)
  set(page ${platebench_docs_dir}/${program}.1.gz)
  set(outputs ${page})
  set(help_args)
  if(program STREQUAL "platereport" OR program STREQUAL "plateshard")
    list(APPEND outputs ${platebench_docs_dir}/${program}_help.h)
    set(help_args --help-header ${platebench_docs_dir}/${program}_help.h)
  endif()
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${platebench_docs_dir}
    COMMAND ${PLATEBENCH_DOC_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/man_page.py ${source} --man ${page}
            --version ${PROJECT_VERSION} --date ${platebench_doc_date} ${help_args}
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/man_page.py
    VERBATIM)
  add_custom_target(${program}_docs ALL DEPENDS ${outputs})
  add_dependencies(${program} ${program}_docs)
  list(APPEND platebench_man_pages ${page})
endforeach()

configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog.Debian.in ${platebench_docs_dir}/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${platebench_docs_dir}/changelog.Debian.gz
  COMMAND gzip -9nf --keep ${platebench_docs_dir}/changelog.Debian
  DEPENDS ${platebench_docs_dir}/changelog.Debian
  VERBATIM)
add_custom_target(platebench_changelog ALL DEPENDS ${platebench_docs_dir}/changelog.Debian.gz)

install(FILES ${platebench_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        PERMISSIONS ${platebench_data_permissions})
# bash-completion loads a command's file by the command's name; the one file
# knows all four programs.
foreach(program IN LISTS platebench_programs)
  install(FILES completion/platebench.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${program} PERMISSIONS ${platebench_data_permissions})
endforeach()
install(FILES ${platebench_docs_dir}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
        PERMISSIONS ${platebench_data_permissions})
