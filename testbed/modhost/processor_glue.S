# Entry trace, branch thunks and return thunk that module code calls.
        .text
        .globl modhost_fentry
        .type modhost_fentry, @function
modhost_fentry:
        ret
        .size modhost_fentry, . - modhost_fentry

        .globl modhost_return_thunk
        .type modhost_return_thunk, @function
modhost_return_thunk:
        ret
        .size modhost_return_thunk, . - modhost_return_thunk

        .macro indirect_thunk reg
        .globl modhost_indirect_thunk_\reg
        .type modhost_indirect_thunk_\reg, @function
modhost_indirect_thunk_\reg:
        jmp *%\reg
        .size modhost_indirect_thunk_\reg, . - modhost_indirect_thunk_\reg
        .endm

        indirect_thunk eax
        indirect_thunk ebx
        indirect_thunk ecx
        indirect_thunk edx
        indirect_thunk esi
        indirect_thunk edi
        indirect_thunk ebp

        .section .note.GNU-stack, "", @progbits
