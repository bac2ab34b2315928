# Run by cmake --install: writes Vostrel_LiDAR.pc for the prefix being
# installed into. Set before: VOSTREL_PC_TEMPLATE, VOSTREL_PC, VOSTREL_VERSION,
# VOSTREL_LIBDIR and VOSTREL_INCLUDEDIR (relative to the prefix, or absolute).
set(prefix "${CMAKE_INSTALL_PREFIX}")
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${VOSTREL_${dir}}")
    set(pc_${dir} "${VOSTREL_${dir}}")
  else()
    set(pc_${dir} "\${prefix}/${VOSTREL_${dir}}")
  endif()
endforeach()
set(libdir "${pc_LIBDIR}")
set(includedir "${pc_INCLUDEDIR}")
set(PROJECT_VERSION "${VOSTREL_VERSION}")
configure_file("${VOSTREL_PC_TEMPLATE}" "${VOSTREL_PC}" @ONLY)
