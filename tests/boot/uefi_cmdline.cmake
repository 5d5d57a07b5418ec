# The command line that the UEFI stub builds from GRUB's load options, and
# the stub's own reading of it, seen by the probe body.

# Over 2047 bytes: cut at the last blank, with the error on the console.
string(REPEAT w 2000 long_word)
string(REPEAT z 100 tail_word)
uefi_test(uefi_chainload_long_cmdline ROAD chainload
  CMDLINE "probe.word=first ${long_word} ${tail_word}"
  EXPECT probe.ok=1 "block.cmdline=probe.word=first ${long_word}"
  "text:EFI stub: ERROR: Command line is too long: truncated to 2017 bytes\\n")

# "on" wins inside one "mem_encrypt" value; nothing after "--" is the
# stub's, so the placement stays random; the line itself is passed on whole.
uefi_test(uefi_chainload_options_end_at_dashes ROAD chainload
  CMDLINE "mem_encrypt=off,on -- nokaslr"
  EXPECT probe.ok=1 "block.extended_load_flags&0x80=0x80" "block.load_flags&0x2=0x2"
  "block.cmdline=mem_encrypt=off,on -- nokaslr")
