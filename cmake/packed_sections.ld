/* Sections of the release installers that tools/pack_sections.py stores compressed
   (src/app/main/packed_sections_win.cpp decodes them at start), each on its own: the
   exception handlers' tables (.gcc_except_table, which the default script puts at the
   end of .text) as .lsda, and the read-only data of the program's own code (its
   whole-program object's .rdata, which nothing before the C++ initialisers reads; the
   start-up's, the libraries' and the decoder's own stay in .rdata) as .krdata. Read by
   ld beside its default script. */
SECTIONS
{
  .lsda BLOCK(__section_alignment__) : { *(.gcc_except_table) *(.gcc_except_table.*) }
  .krdata BLOCK(__section_alignment__) : { *_program.cpp.obj(.rdata) }
}
INSERT AFTER .text;
