# The desktop's own texts of the application in the user's language: the catalogues of po/
# (one for each language of po/LINGUAS) merged into the desktop entry and the AppStream
# metadata with gettext's msgfmt. The windows are not translated.
#   quillmere_translate(desktop|xml TEMPLATE OUTPUT)
# writes OUTPUT from TEMPLATE with every translation added. The metadata's rules of what is
# translated (AppStream's ITS rules) come with AppStream, and msgfmt is pointed at them, so
# that a build does not depend on which copy of the rules it would find first.
find_program(QUILLMERE_MSGFMT msgfmt REQUIRED)
find_file(QUILLMERE_METAINFO_ITS metainfo.its PATHS /usr/share/gettext/its NO_DEFAULT_PATH)
if(NOT QUILLMERE_METAINFO_ITS)
  message(FATAL_ERROR "AppStream's ITS rules (/usr/share/gettext/its/metainfo.its) are missing: "
    "install the package appstream")
endif()
get_filename_component(quillmere_its_dir ${QUILLMERE_METAINFO_ITS} DIRECTORY)
get_filename_component(QUILLMERE_GETTEXT_DATA_DIR ${quillmere_its_dir} DIRECTORY)

set(QUILLMERE_PO_DIR ${CMAKE_CURRENT_LIST_DIR}/../po)
get_filename_component(QUILLMERE_PO_DIR ${QUILLMERE_PO_DIR} ABSOLUTE)
file(STRINGS ${QUILLMERE_PO_DIR}/LINGUAS quillmere_languages REGEX "^[^#]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUILLMERE_PO_DIR}/LINGUAS)
set(QUILLMERE_CATALOGUES "")
foreach(language IN LISTS quillmere_languages)
  list(APPEND QUILLMERE_CATALOGUES ${QUILLMERE_PO_DIR}/${language}.po)
endforeach()

function(quillmere_translate kind template output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E env GETTEXTDATADIRS=${QUILLMERE_GETTEXT_DATA_DIR}
      ${QUILLMERE_MSGFMT} --${kind} --template=${template} -d ${QUILLMERE_PO_DIR} -o ${output}
    DEPENDS ${template} ${QUILLMERE_CATALOGUES} ${QUILLMERE_PO_DIR}/LINGUAS VERBATIM)
endfunction()
