# Reads debian/changelog, the project's one record of its releases (the changelog of the
# Debian package, newest entry first), and sets what every other file takes from it:
#   QUILLMERE_VERSION            the newest entry's version: the project, package and metadata version
#   QUILLMERE_RELEASE_DATE       its date as YYYY-MM-DD (AppStream metadata)
#   QUILLMERE_RELEASE_MONTH      its month and year, "December 2026" (manual page)
#   QUILLMERE_RELEASES_XML       one AppStream <release> element per entry, newest first
# Included before project(), so it uses only CMake's own commands and date(1).
set(QUILLMERE_CHANGELOG ${CMAKE_CURRENT_LIST_DIR}/../debian/changelog)
get_filename_component(QUILLMERE_CHANGELOG ${QUILLMERE_CHANGELOG} ABSOLUTE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUILLMERE_CHANGELOG})

# An entry opens with "package (version) distribution; urgency=..." and closes with
# " -- Name <address>  Day, DD Mon YYYY HH:MM:SS +ZZZZ". Only those two lines are read.
file(STRINGS ${QUILLMERE_CHANGELOG} changelog_lines REGEX "^([a-z0-9][a-z0-9.+-]* \\(| -- )")
set(changelog_versions "")
set(changelog_dates "")
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^[a-z0-9][a-z0-9.+-]* \\(([0-9][A-Za-z0-9.+~-]*)\\)")
    list(APPEND changelog_versions ${CMAKE_MATCH_1})
  elseif(line MATCHES "^ -- .+>  ([A-Z][a-z][a-z], [0-9 ][0-9] [A-Z][a-z][a-z] [0-9][0-9][0-9][0-9] [0-9:]+ [+-][0-9][0-9][0-9][0-9])$")
    list(APPEND changelog_dates "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(LENGTH changelog_versions entries)
list(LENGTH changelog_dates dated_entries)
if(entries EQUAL 0 OR NOT entries EQUAL dated_entries)
  message(FATAL_ERROR "${QUILLMERE_CHANGELOG}: ${entries} entries and ${dated_entries} closing lines; "
    "each entry needs its \"package (version) ...\" line and its \" -- name <address>  date\" line")
endif()

# date(1) reads the changelog's RFC 5322 dates; the results are in UTC, so that every build of
# one changelog gets the same figures.
function(quillmere_changelog_date rfc_date format result)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C date -u -d "${rfc_date}" "+${format}"
    OUTPUT_VARIABLE formatted OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${QUILLMERE_CHANGELOG}: unreadable date \"${rfc_date}\"")
  endif()
  set(${result} "${formatted}" PARENT_SCOPE)
endfunction()

list(GET changelog_versions 0 QUILLMERE_VERSION)
list(GET changelog_dates 0 newest_date)
quillmere_changelog_date("${newest_date}" "%Y-%m-%d" QUILLMERE_RELEASE_DATE)
quillmere_changelog_date("${newest_date}" "%B %Y" QUILLMERE_RELEASE_MONTH)

set(QUILLMERE_RELEASES_XML "")
math(EXPR last "${entries} - 1")
foreach(i RANGE ${last})
  list(GET changelog_versions ${i} version)
  list(GET changelog_dates ${i} date)
  quillmere_changelog_date("${date}" "%Y-%m-%d" iso_date)
  if(i GREATER 0)
    string(APPEND QUILLMERE_RELEASES_XML "\n    ")
  endif()
  string(APPEND QUILLMERE_RELEASES_XML "<release version=\"${version}\" date=\"${iso_date}\"/>")
endforeach()
