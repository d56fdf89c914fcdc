#pragma once

// The program checker: whether a program described by a load record keeps the rules of the data
// model, and whether a procedure call fits the program it calls. Each rule that fails is one line
// of the error log and a false result; nothing is changed.

#include <cstdint>

#include "neural/abi/program.h"
#include "neural/engine/program/section_view.h"

// Every section of the record lies inside the host's shared window, none wrapping past 4 GiB.
bool verifyProgramSection(const sCZneCmdProgramLoad& record);
bool verifyProgram(const sCZneCmdProgramLoad& record);
bool verifyProcedure(const sCZneCmdProgramLoad& record, const sCZneCmdProcedureCall& call);

bool verifyGenericSection(const SectionView& section);
bool verifyKernelPropSection(const SectionView& section);
bool verifyOperationSection(const SectionView& section);
bool verifyProcedureSection(const SectionView& section, uint32_t operations);
bool verifyTdSection(const SectionView& tdProp, const SectionView& td);
bool verifyTDs(const SectionView& tdProp, const SectionView& td, const SectionView& operations);
bool verifyBAR(const sCZneCmdProgramLoad& record);
bool checkBarEachNxrOp(const sCZneCmdProgramOperationNXRProperty& op, const SectionView& generic,
                       const sCZneBufferDescriptor& td, const sCZneBufferDescriptor* kernel);

// The record's number of operations as a loaded program counts them: at least 1.
uint32_t OperationCountOf(const SectionView& operations);
