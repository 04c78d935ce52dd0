# Marks the end of a module's own code: the linker sorts .text$y after every plain .text section
# (the module's functions) and before .text$zz (the runtime routines). The converter takes this
# symbol as the end of the code range in the image's port-I/O site table. It occupies no bytes.
	.section	.text$y,"xr"
	.globl	_PeiModuleCodeEnd
_PeiModuleCodeEnd:
