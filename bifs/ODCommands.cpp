#include "bifs/ODCommands.h"

#include <string>

#include "bifs/ODStreamEncoder.h"
#include "bifs/SceneLexer.h"
#include "od/DescriptorRegistry.h"
#include "od/SyntaxClass.h"

namespace {

// One row per command form: the keywords that select it, the command class,
// the keyword before an object descriptor ID (none: no ID) and the member
// that takes the list.
struct ODCommandForm {
    TokenCode verb;
    TokenCode kind;
    std::int32_t classId;
    TokenCode idKeyword;
    const char* idKeywordMissing;
    const char* listMember;
};

constexpr ODCommandForm kODCommandForms[] = {
    {kTokenUPDATE, kTokenOD, 2, kTokenNone, nullptr, "OD"},
    {kTokenUPDATE, kTokenESD, 4, kTokenIN, "IN expected", "esDescr"},
    {kTokenUPDATE, kTokenIPMPD, 6, kTokenNone, nullptr, "d"},
    {kTokenREMOVE, kTokenOD, 3, kTokenNone, nullptr, "objectDescriptorId"},
    {kTokenREMOVE, kTokenESD, 5, kTokenFROM, "FROM expected", "ES_ID"},
    {kTokenREMOVE, kTokenIPMPD, 7, kTokenNone, nullptr, "IPMP_DescriptorID"},
};

constexpr const char kObjectDescriptorIdMember[] = "objectDescriptorId";

const ODCommandForm* FindForm(TokenCode verb, TokenCode kind) {
    for (const ODCommandForm& form : kODCommandForms)
        if (form.verb == verb && form.kind == kind) return &form;
    return nullptr;
}

// "IN id" or "FROM id": a missing keyword or ID is reported and the command
// goes on with what follows (ID 0 without an integer).
void ParseObjectDescriptorId(SceneLexer& lexer, const ODCommandForm& form, SyntaxClass& command) {
    if (lexer.token == form.idKeyword) lexer.NextToken();
    else lexer.Error(form.idKeywordMissing);
    auto* id = command.Member<BitField>(kObjectDescriptorIdMember);
    if (lexer.token != kTokenInteger) {
        lexer.Error("ObjectDescriptorID expected");
        id->SetValue(0);
        return;
    }
    id->ParseText(lexer);
}

// An update carries 1 to 255 descriptors (more are reported as they are read).
void RefuseEmptyUpdate(SceneLexer& lexer, const ODCommandForm& form, const SyntaxMember& list) {
    const auto* descriptors = dynamic_cast<const DescriptorArray*>(&list);
    if (form.verb != kTokenUPDATE || !descriptors || descriptors->Count() > 0) return;
    const std::string message = std::string("Empty list: UPDATE ") + KeywordText(form.kind) + " takes 1 to " +
                                std::to_string(descriptors->MaxCount()) + " descriptors";
    lexer.Error(message.c_str());
}

}  // namespace

Status EncodeODCommand(SceneLexer& lexer, ODStreamEncoder& encoder) {
    const TokenCode verb = lexer.token;
    if (verb != kTokenUPDATE && verb != kTokenREMOVE) return status::kOk;
    lexer.NextToken();
    const ODCommandForm* form = FindForm(verb, lexer.token);
    if (!form) {
        lexer.Error(verb == kTokenUPDATE ? "UnODStreamEncoderreconginzed command" : "Unreconginzed command");
        lexer.NextToken();
        return status::kCommandSyntax;
    }
    SyntaxPtr command = CreateDescriptorById(form->classId);
    if (!command) return status::kNoMemory;
    const std::int64_t errorsBefore = lexer.ErrorCount();
    lexer.NextToken();
    if (form->idKeyword != kTokenNone) ParseObjectDescriptorId(lexer, *form, *command);
    SyntaxMember* list = command->FindMember(form->listMember);
    if (!list) return status::kWrongState;
    list->ParseText(lexer);
    if (lexer.ErrorCount() == errorsBefore) RefuseEmptyUpdate(lexer, *form, *list);
    command->Complete(nullptr);
    // Bits from text that gave errors are never sent as if they were good.
    if (lexer.ErrorCount() != errorsBefore) return status::kOk;
    return encoder.EncodeCommand(*command);
}
