// The LAS format: what the tiler knows of a LAS file, whatever reads or writes
// it. Public headers of every version (LAS14Header, whose first 227 bytes are
// the library's LAS12Header) with their reading, writing and point counts
// (las_header.h); the inputs' layout, LasLayout, and the values that follow
// from it (las_layout.h); the leading fields of a point record and its return
// number (point_record.h); the extended variable length records of LAS 1.4
// (vlrs.h); the checks of LAS 1.3 and 1.4 files (version_checks.h); LAZ
// files: a LAZ input's checks, the bytes before the point data of a LAZ file
// and of its LAS twin (laz_files.h), and records written to a LAZ file in
// sequence (laz_sequence.h), over the codec (las/laz/laz.h).
//
// Entry points, in their order of use: is_las13_or_14 and check_extended_las
// (or the library's check_las) accept an input and give its LasLayout
// (las_layout, layout_of_type_code); read_las_header and header_point_count
// read an accepted input's header; return_number reads a record's return;
// find_vlr and find_extended_vlr go through a file's VLRs, and
// find_extended_vlrs follows a LAS 1.4 input's extended VLRs through the file;
// write_las_header writes a header of any version. Other modules include this
// header only.
#ifndef KAVELIN_LAS_H
#define KAVELIN_LAS_H

#include "las/las_header.h"
#include "las/las_layout.h"
#include "las/laz_files.h"
#include "las/laz_sequence.h"
#include "las/point_record.h"
#include "las/version_checks.h"
#include "las/vlrs.h"

#endif  // KAVELIN_LAS_H
