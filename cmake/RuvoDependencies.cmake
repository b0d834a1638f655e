# Third-party libraries. Arrow and Parquet come from the installed pyarrow
# wheel, so the C++ engine and the Python module share one copy of them.

find_package(Python 3.11 REQUIRED COMPONENTS Interpreter Development.Module
             OPTIONAL_COMPONENTS Development.SABIModule)

execute_process(
  COMMAND "${Python_EXECUTABLE}" -c
          "import pyarrow as pa; print(pa.get_include()); print(pa.get_library_dirs()[0])"
  OUTPUT_VARIABLE _ruvo_pyarrow_out
  RESULT_VARIABLE _ruvo_pyarrow_rc
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _ruvo_pyarrow_rc EQUAL 0)
  message(FATAL_ERROR "pyarrow is not installed for ${Python_EXECUTABLE}; run scripts/install-deps.sh")
endif()
string(REPLACE "\n" ";" _ruvo_pyarrow_out "${_ruvo_pyarrow_out}")
list(GET _ruvo_pyarrow_out 0 RUVO_PYARROW_INCLUDE)
list(GET _ruvo_pyarrow_out 1 RUVO_PYARROW_LIBDIR)

# The wheel ships versioned names only (libarrow.so.2600); link those files
# directly so that nothing has to be written into the wheel's folder.
function(ruvo_import_pyarrow_lib target stem)
  file(GLOB _candidates "${RUVO_PYARROW_LIBDIR}/lib${stem}.so.[0-9]*")
  list(SORT _candidates)
  list(LENGTH _candidates _n)
  if(_n EQUAL 0)
    message(FATAL_ERROR "lib${stem}.so.* not found in ${RUVO_PYARROW_LIBDIR}")
  endif()
  list(GET _candidates 0 _lib)
  add_library(${target} SHARED IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${_lib}"
    IMPORTED_NO_SONAME FALSE
    INTERFACE_INCLUDE_DIRECTORIES "${RUVO_PYARROW_INCLUDE}"
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${RUVO_PYARROW_INCLUDE}")
endfunction()

ruvo_import_pyarrow_lib(Ruvo::arrow arrow)
# The wheel's compute library carries a build of RE2 of its own and exports
# its symbols: in a process that loads it beside the system's libre2, calls
# bind to whichever comes first. Nothing links it, so every RE2 call binds to
# the system's library that src/function names.
ruvo_import_pyarrow_lib(Ruvo::arrow_compute arrow_compute)
ruvo_import_pyarrow_lib(Ruvo::parquet parquet)
set_property(TARGET Ruvo::arrow_compute APPEND PROPERTY INTERFACE_LINK_LIBRARIES Ruvo::arrow)
set_property(TARGET Ruvo::parquet APPEND PROPERTY INTERFACE_LINK_LIBRARIES Ruvo::arrow)

find_package(Threads REQUIRED)
find_package(TBB REQUIRED)
# Found once here; only a component that uses one of them names it in its
# LIBS .
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(PkgConfig REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(XAPIAN REQUIRED IMPORTED_TARGET xapian-core)
