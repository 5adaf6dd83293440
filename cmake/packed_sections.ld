/* The release installers' exception handlers' tables (.gcc_except_table, which the
   default script puts at the end of .text) in a section of their own, .lsda, after
   .text, so that tools/pack_sections.py can store them compressed with .eh_frame
   (src/app/main/packed_sections_win.cpp). Read by ld beside its default script. */
SECTIONS
{
  .lsda BLOCK(__section_alignment__) : { *(.gcc_except_table) *(.gcc_except_table.*) }
}
INSERT AFTER .text;
