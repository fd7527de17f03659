# Test images of the disc image reader and the game data file, and their
# fuzz targets.
#
# The images come from the synthetic disc maker (tools/make_disc.py, with
# xorriso and chdman) and are made into the build folder by a ctest fixture
# step before disc_tests runs, so the Windows test program under Wine reads
# the same files the Linux side made. Run as a script, this file makes them:
#   cmake -DSRC=<source folder> -DOUT=<folder> -P disc/disc_reader_tests.cmake
# and with -DMODE=seeds the fuzz targets' seeds (the .gdi and .cue sheets of
# the maker's tiny images) into <folder>/<target>.

if(CMAKE_SCRIPT_MODE_FILE)
  # The system python3 first: make_zstd_chd.py needs its python3-zstandard.
  find_program(PYTHON3 python3 HINTS /usr/bin REQUIRED)
  find_program(CHDMAN chdman REQUIRED)
  set(MAKER ${SRC}/tools/make_disc.py)
  set(STEM "d2 (Disc 1)")

  function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}${err}")
    endif()
  endfunction()

  if(MODE STREQUAL "seeds")
    foreach(layout 3track multi)
      run(${PYTHON3} ${MAKER} --out ${OUT}/images-${layout} --size tiny --reuse --layout ${layout} --forms gdi,cue)
      file(COPY_FILE "${OUT}/images-${layout}/gdi/${STEM}/${STEM}.gdi" ${OUT}/gdi_fuzz/${layout}.gdi)
      file(COPY_FILE "${OUT}/images-${layout}/cue/${STEM}.cue" ${OUT}/cue_fuzz/${layout}.cue)
    endforeach()
    file(TOUCH ${OUT}/.disc_reader_seeds)
    return()
  endif()

  # Every codec chdman writes, from the .gdi; the multi-track layout; and
  # CHDs made from the Redump-style .cue.
  run(${PYTHON3} ${MAKER} --out ${OUT}/a --size tiny --reuse --forms gdi,cue,chd
      --chd-codecs default,cdlz,cdzl,cdfl,none,lzma,zlib,huff,flac)
  run(${PYTHON3} ${MAKER} --out ${OUT}/multi --size tiny --reuse --layout multi --forms gdi,cue,chd)
  run(${PYTHON3} ${MAKER} --out ${OUT}/a-cue --size tiny --reuse --forms chd --chd-from cue)
  run(${PYTHON3} ${MAKER} --out ${OUT}/multi-cue --size tiny --reuse --layout multi --forms chd --chd-from cue)

  # zstd and cdzs, which chdman 0.251 cannot write, re-encoded from cdzl.
  foreach(codec cdzs zstd)
    set(dst "${OUT}/a/chd-${codec}/${STEM}.chd")
    if(NOT EXISTS "${dst}" OR "${OUT}/a/chd-cdzl/${STEM}.chd" IS_NEWER_THAN "${dst}")
      file(MAKE_DIRECTORY ${OUT}/a/chd-${codec})
      run(${PYTHON3} ${SRC}/tools/make_zstd_chd.py -i "${OUT}/a/chd-cdzl/${STEM}.chd" -o "${dst}" -c ${codec})
    endif()
  endforeach()

  # Metadata variants: chdman edits the metadata of uncompressed CHDs only.
  set(META ${OUT}/meta)
  set(SRC_CHD "${OUT}/a/chd-none/${STEM}.chd")
  set(T1 "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:450 PAD:150 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0")
  set(T2 "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:44550 PAD:44250 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0")
  set(T3 "TRACK:3 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:1611 PAD:0 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0")
  set(CD1 "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:300 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0")
  set(HUGE "TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:1000000 PAD:0 PREGAP:1000000 PGTYPE:MODE1 PGSUB:NONE POSTGAP:1000000")
  file(REMOVE_RECURSE ${META})
  file(MAKE_DIRECTORY ${META})
  # variant name, then tag=text entries that replace the CHGD entries
  set(VARIANTS
    "both|CHGD=${T1}|CHGD=${T2}|CHGD=${T3}|CHT2=${CD1}"
    "chgt|CHGT=${T1}|CHGT=${T2}|CHGT=${T3}"
    "frames|CHGD=${T1}|CHGD=TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:1000001 PAD:0 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"
    "negative|CHGD=${T1}|CHGD=TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:44550 PAD:44250 PREGAP:-150 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"
    "lba|CHGD=TRACK:1 ${HUGE}|CHGD=TRACK:2 ${HUGE}|CHGD=TRACK:3 ${HUGE}"
    "type|CHGD=${T1}|CHGD=TRACK:2 TYPE:MODE2_FORM2 SUBTYPE:NONE FRAMES:44550 PAD:44250 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"
    # track 3 runs 100 frames past the file's last hunk
    "long|CHGD=${T1}|CHGD=${T2}|CHGD=TRACK:3 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:1711 PAD:0 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0")
  foreach(v ${VARIANTS})
    string(REPLACE "|" ";" parts "${v}")
    list(POP_FRONT parts name)
    set(f ${META}/${name}.chd)
    file(COPY_FILE "${SRC_CHD}" ${f})
    file(CHMOD ${f} PERMISSIONS OWNER_READ OWNER_WRITE)
    foreach(i 1 2 3)
      run(${CHDMAN} delmeta -i ${f} -t CHGD -ix 0)
    endforeach()
    set(count_CHGD 0)
    set(count_CHGT 0)
    set(count_CHT2 0)
    foreach(entry ${parts})
      string(SUBSTRING "${entry}" 0 4 tag)
      string(SUBSTRING "${entry}" 5 -1 text)
      run(${CHDMAN} addmeta -i ${f} -t ${tag} -ix ${count_${tag}} -vt "${text}")
      math(EXPR count_${tag} "${count_${tag}} + 1")
    endforeach()
  endforeach()

  # A CHD that is not a CD: a raw image in 4,096-byte hunks.
  run(${CMAKE_COMMAND} -E copy "${OUT}/a/gdi/${STEM}/track01.bin" ${META}/raw.bin)
  run(${CHDMAN} createraw -i ${META}/raw.bin -o ${META}/raw.chd -hs 4096 -us 512 -f)
  file(REMOVE ${META}/raw.bin)
  return()
endif()

if(TUNDREL_TESTS AND TARGET disc_tests)
  set(DISC_READER_FIXTURES ${CMAKE_BINARY_DIR}/fixtures/disc-reader)
  add_test(NAME disc_reader_images
           COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR} -DOUT=${DISC_READER_FIXTURES}
                   -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(disc_reader_images PROPERTIES FIXTURES_SETUP disc_reader_images LABELS unit TIMEOUT 600)
  set_property(TEST disc_tests APPEND PROPERTY FIXTURES_REQUIRED disc_reader_images)
  set_property(TEST disc_tests APPEND PROPERTY ENVIRONMENT TUNDREL_DISC_FIXTURES=${DISC_READER_FIXTURES})
endif()

if(TUNDREL_FUZZ)
  set(seeds ${CMAKE_BINARY_DIR}/seeds)
  add_custom_command(
    OUTPUT ${seeds}/.disc_reader_seeds
    COMMAND ${CMAKE_COMMAND} -E make_directory ${seeds}/gdi_fuzz ${seeds}/cue_fuzz ${seeds}/discdata_fuzz
    COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR} -DOUT=${seeds} -DMODE=seeds -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/make_disc.py ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Making the gdi_fuzz, cue_fuzz and discdata_fuzz seeds"
    VERBATIM)
  add_custom_target(disc_reader_seeds ALL DEPENDS ${seeds}/.disc_reader_seeds)
  foreach(name gdi_fuzz cue_fuzz discdata_fuzz)
    tundrel_add_fuzz(${name} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp LIBS disc)
  endforeach()
  # The game data seeds: the files the writer makes of the seed track lists.
  add_dependencies(discdata_fuzz disc_reader_seeds)
  foreach(layout 3track multi)
    add_custom_command(TARGET discdata_fuzz POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E env DISCDATA_FUZZ_SEED=${seeds}/gdi_fuzz/${layout}.gdi
              DISCDATA_FUZZ_SEED_OUT=${seeds}/discdata_fuzz/${layout}.gwd $<TARGET_FILE:discdata_fuzz>
      VERBATIM)
  endforeach()
endif()
