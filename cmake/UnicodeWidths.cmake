# Writes the column-width tables of the terminal toolkit from the Unicode
# Character Database that Debian's unicode-data package installs, with the
# rules terminals follow for a character's width (the wcwidth of the C
# libraries):
#   0 columns: nonspacing and enclosing marks (Mn, Me), format characters
#              (Cf) but the soft hyphen, and the Hangul medial vowels and
#              final consonants (U+1160..U+11FF);
#   2 columns: East Asian Wide and Fullwidth characters, and the unassigned
#              code points of the ideograph planes, which are wide by default.
# Usage: skerrymoor_unicode_widths(<output file>)
set(SKERRYMOOR_UNICODE_DIR /usr/share/unicode CACHE PATH
    "The Unicode Character Database (Debian's unicode-data)")

# "0300..036F" or "00AD" -> "768;879" (decimal first and last).
function(_skerrymoor_ucd_range text out)
  string(REPLACE ".." ";" parts "${text}")
  list(GET parts 0 first)
  list(LENGTH parts count)
  if(count EQUAL 2)
    list(GET parts 1 last)
  else()
    set(last ${first})
  endif()
  math(EXPR first "0x${first}")
  math(EXPR last "0x${last}")
  set(${out} "${first};${last}" PARENT_SCOPE)
endfunction()

# Sorted, merged ranges "first-last" (decimal) as C++ initialisers.
function(_skerrymoor_merged_ranges ranges out)
  set(keyed)
  foreach(range IN LISTS ranges)
    string(REPLACE "-" ";" pair "${range}")
    list(GET pair 0 first)
    # Zero-padded so that a text sort is a numeric one.
    string(LENGTH "${first}" length)
    math(EXPR pad "8 - ${length}")
    string(REPEAT "0" ${pad} zeros)
    list(APPEND keyed "${zeros}${range}")
  endforeach()
  list(SORT keyed)
  # A last range past every code point, never written: it flushes the one before.
  list(APPEND keyed "99999999-99999999")
  set(text "")
  set(open_first -1)
  set(open_last -2)
  foreach(item IN LISTS keyed)
    # (REGEX REPLACE would apply "^" again after each match.)
    string(REGEX MATCH "^0*([0-9].*)$" item "${item}")
    set(item "${CMAKE_MATCH_1}")
    string(REPLACE "-" ";" pair "${item}")
    list(GET pair 0 first)
    list(GET pair 1 last)
    math(EXPR next "${open_last} + 1")
    if(first LESS_EQUAL next AND open_first GREATER_EQUAL 0)
      if(last GREATER open_last)
        set(open_last ${last})
      endif()
    else()
      if(open_first GREATER_EQUAL 0)
        math(EXPR a "${open_first}" OUTPUT_FORMAT HEXADECIMAL)
        math(EXPR b "${open_last}" OUTPUT_FORMAT HEXADECIMAL)
        string(APPEND text "    {${a}, ${b}},\n")
      endif()
      set(open_first ${first})
      set(open_last ${last})
    endif()
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(skerrymoor_unicode_widths output)
  set(categories ${SKERRYMOOR_UNICODE_DIR}/extracted/DerivedGeneralCategory.txt)
  set(widths ${SKERRYMOOR_UNICODE_DIR}/EastAsianWidth.txt)
  if(NOT EXISTS ${categories} OR NOT EXISTS ${widths})
    message(FATAL_ERROR "The Unicode Character Database is missing under "
                        "${SKERRYMOOR_UNICODE_DIR}: install Debian's unicode-data "
                        "(scripts/install-deps.sh does)")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${categories} ${widths})

  set(zero "4448-4607")  # U+1160..U+11FF
  file(STRINGS ${categories} lines REGEX "^[0-9A-F.]+ *; (Mn|Me|Cf) ")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^[0-9A-F.]+" code "${line}")
    if(code STREQUAL "00AD")
      continue()  # the soft hyphen takes its column
    endif()
    _skerrymoor_ucd_range("${code}" range)
    list(JOIN range "-" range)
    list(APPEND zero "${range}")
  endforeach()

  # The ideograph planes and blocks are wide also where nothing is assigned yet.
  set(wide "13312-19903" "19968-40959" "131072-196605" "196608-262141")
  file(STRINGS ${widths} lines REGEX "^[0-9A-F.]+ *;[WF] ")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^[0-9A-F.]+" code "${line}")
    _skerrymoor_ucd_range("${code}" range)
    list(JOIN range "-" range)
    list(APPEND wide "${range}")
  endforeach()

  _skerrymoor_merged_ranges("${zero}" zero_text)
  _skerrymoor_merged_ranges("${wide}" wide_text)
  file(STRINGS ${widths} version LIMIT_COUNT 1)
  file(CONFIGURE OUTPUT ${output} CONTENT
"// Generated from the Unicode Character Database (${version}) by
// cmake/UnicodeWidths.cmake: the column widths terminals give characters.
// Included inside a namespace that defines Range.

// Zero columns: Mn, Me, Cf (but U+00AD) and U+1160..U+11FF.
constexpr Range kZeroWidth[] = {
${zero_text}};

// Two columns: East Asian Wide (W) and Fullwidth (F).
constexpr Range kWide[] = {
${wide_text}};
" @ONLY)
endfunction()
