// The -r, -k and -V option words.
#include "lib/revision_options.h"

#include "lib/diagnostics.h"
#include "lib/version.h"

namespace dvk {

void take_revision(RevisionOptions& options, const char* text)
{
    if (*text == '\0') return;
    if (options.revision_count == options.revision_limit) report_fatal("too many revision numbers");
    options.revisions[static_cast<std::size_t>(options.revision_count++)] = text;
}

void take_expand_mode(RevisionOptions& options, const char* word, const char* usage_text)
{
    options.expand_word = word;
    // Skipping the dash and the letter leaves the mode's name, so "-kkv" looks up "kv".
    options.expand_mode = lookup_expand_mode(word + 2);
    if (!options.expand_mode) report_fatal("unknown option: %s%s", word, usage_text);
}

void take_version(RevisionOptions& options, const char* word)
{
    // The whole word is kept to hand on later, while the version takes effect here.
    options.version_word = word;
    set_version_option(word);
}

bool take_revision_option_word(RevisionOptions& options, const char* word, const char* usage_text)
{
    // The letter after the dash picks the option, and the text after it is the argument: "-q1.2"
    // sets quiet mode and takes "1.2" as a revision, while a bare "-q" takes none.
    switch (word[1]) {
    case 'q':
        settings.quiet_mode = true;
        take_revision(options, word + 2);
        return true;
    case 'r': take_revision(options, word + 2); return true;
    case 'k': take_expand_mode(options, word, usage_text); return true;
    case 'V': take_version(options, word); return true;
    default: return false;
    }
}

}  // namespace dvk
