#include "rux_dp/oracle/json_writer.hpp"

#include <cstddef>
#include <type_traits>
#include <variant>

namespace rux_dp {

namespace {

void write_base(std::string& out, const std::optional<char32_t>& base) {
    if (!base) {
        out += "null";
        return;
    }
    const char32_t cp = *base;
    if (cp >= 0x20 && cp < 0x7F && cp != '"' && cp != '\\') {
        // The usual case, a plain ASCII symbol, without a temporary text.
        out.push_back('"');
        out.push_back(static_cast<char>(cp));
        out.push_back('"');
        return;
    }
    std::string text;
    append_utf8(text, cp);
    write_json_string(out, text);
}

void write_optional_uint(std::string& out, const std::optional<std::uint64_t>& value) {
    if (value) {
        write_json_uint(out, *value);
    } else {
        out += "null";
    }
}

void write_json_string_list(std::string& out, const std::vector<std::string>& texts) {
    out.push_back('[');
    for (std::size_t k = 0; k < texts.size(); ++k) {
        if (k != 0)
            out.push_back(',');
        write_json_string(out, texts[k]);
    }
    out.push_back(']');
}

template <class T>
void write_json_list(std::string& out, const std::vector<T>& values) {
    out.push_back('[');
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (k != 0)
            out.push_back(',');
        write_json(out, values[k]);
    }
    out.push_back(']');
}

}  // namespace

void write_json(std::string& out, const Cigar& cigar) {
    // CIGAR characters and digits never need escaping.
    out.push_back('"');
    for (const CigarRun& run : cigar.runs())
        push_cigar_run(out, run.length, run.op);
    out.push_back('"');
}

void write_json(std::string& out, const AlignmentStep& step) {
    out += "{\"op\":\"";
    out += op_kind_name(step.op);
    out += "\",\"query_pos\":";
    write_optional_uint(out, step.query_pos);
    out += ",\"target_pos\":";
    write_optional_uint(out, step.target_pos);
    out += ",\"query_base\":";
    write_base(out, step.query_base);
    out += ",\"target_base\":";
    write_base(out, step.target_base);
    out.push_back('}');
}

void write_json(std::string& out, const AlignmentSpan& span) {
    out += "{\"start\":";
    write_json_uint(out, span.start);
    out += ",\"end\":";
    write_json_uint(out, span.end);
    out.push_back('}');
}

void write_json(std::string& out, const SequenceIdentity& identity) {
    out += "{\"id\":";
    write_json_string(out, identity.id);
    out += ",\"length\":";
    write_json_uint(out, identity.length);
    out += ",\"sha256\":";
    write_json_string(out, identity.sha256);
    out.push_back('}');
}

void write_json(std::string& out, const PairIdentity& pair) {
    out += "{\"index\":";
    write_json_uint(out, pair.index);
    out += ",\"query\":";
    write_json(out, pair.query);
    out += ",\"target\":";
    write_json(out, pair.target);
    out.push_back('}');
}

void write_json(std::string& out, const SubstitutionScheme& scheme) {
    std::visit(
        [&out](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, MatchMismatchScheme>) {
                out += "{\"kind\":\"match-mismatch\",\"match_score\":";
                write_json_int(out, s.match_score);
                out += ",\"mismatch_penalty\":";
                write_json_int(out, s.mismatch_penalty);
                if (s.ambiguous_score) {
                    out += ",\"ambiguous_score\":";
                    write_json_int(out, *s.ambiguous_score);
                }
                out.push_back('}');
            } else if constexpr (std::is_same_v<S, Blosum62Scheme>) {
                out += "{\"kind\":\"blosum62\"}";
            } else {
                out += "{\"kind\":\"matrix\",\"name\":";
                write_json_string(out, s.name);
                out += ",\"alphabet\":";
                write_json_string_list(out, s.alphabet);
                out += ",\"scores\":[";
                for (std::size_t r = 0; r < s.scores.size(); ++r) {
                    if (r != 0)
                        out.push_back(',');
                    out.push_back('[');
                    for (std::size_t c = 0; c < s.scores[r].size(); ++c) {
                        if (c != 0)
                            out.push_back(',');
                        write_json_int(out, s.scores[r][c]);
                    }
                    out.push_back(']');
                }
                out.push_back(']');
                if (s.source_sha256) {
                    out += ",\"source_sha256\":";
                    write_json_string(out, *s.source_sha256);
                }
                out.push_back('}');
            }
        },
        scheme);
}

void write_json(std::string& out, const ScoringScheme& scheme) {
    std::visit(
        [&out](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, EditDistanceScoring>) {
                out += "{\"kind\":\"edit-distance\"}";
            } else if constexpr (std::is_same_v<S, LinearScoring>) {
                out += "{\"kind\":\"linear\",\"substitution\":";
                write_json(out, s.substitution);
                out += ",\"gap\":";
                write_json_int(out, s.gap);
                out.push_back('}');
            } else {
                constexpr bool two_piece = std::is_same_v<S, TwoPieceAffineScoring>;
                out += two_piece ? "{\"kind\":\"two-piece-affine\",\"substitution\":"
                                 : "{\"kind\":\"affine\",\"substitution\":";
                write_json(out, s.substitution);
                out += ",\"gap_open\":";
                write_json_int(out, s.gap_open);
                out += ",\"gap_extend\":";
                write_json_int(out, s.gap_extend);
                if constexpr (two_piece) {
                    out += ",\"gap_open2\":";
                    write_json_int(out, s.gap_open2);
                    out += ",\"gap_extend2\":";
                    write_json_int(out, s.gap_extend2);
                }
                out.push_back('}');
            }
        },
        scheme);
}

void write_json(std::string& out, const ProblemSpec& problem) {
    out += "{\"mode\":\"";
    out += mode_name(problem.mode);
    out += "\",\"scoring\":";
    write_json(out, problem.scoring);
    out.push_back('}');
}

void write_json(std::string& out, const Objective& objective) {
    out += "{\"kind\":\"";
    out += objective_kind_name(objective.kind);
    out += "\",\"value\":";
    write_json_int(out, objective.value);
    out.push_back('}');
}

void write_json(std::string& out, const TraceRecord& trace) {
    out += "{\"query_span\":";
    write_json(out, trace.query_span);
    out += ",\"target_span\":";
    write_json(out, trace.target_span);
    out += ",\"cigar\":";
    write_json(out, trace.cigar);
    if (trace.operations) {
        out += ",\"operations\":";
        write_json_list(out, *trace.operations);
    }
    out.push_back('}');
}

void write_json(std::string& out, const AlignmentResult& result) {
    out += "{\"objective\":";
    write_json(out, result.objective);
    if (result.trace) {
        out += ",\"trace\":";
        write_json(out, *result.trace);
    }
    if (result.strand) {
        out += ",\"strand\":\"";
        out += strand_name(*result.strand);
        out.push_back('"');
    }
    out.push_back('}');
}

void write_json(std::string& out, const CheckResult& check) {
    out += "{\"name\":";
    write_json_string(out, check.name);
    out += check.passed ? ",\"passed\":true" : ",\"passed\":false";
    if (check.detail) {
        out += ",\"detail\":";
        write_json_string(out, *check.detail);
    }
    out.push_back('}');
}

void write_json(std::string& out, const VerificationSummary& summary) {
    out += "{\"level\":\"";
    out += level_name(summary.level);
    out += "\",\"status\":\"";
    out += status_name(summary.status);
    out += "\",\"checks\":";
    write_json_list(out, summary.checks);
    if (summary.reference_backend) {
        out += ",\"reference_backend\":";
        write_json_string(out, *summary.reference_backend);
    }
    if (summary.reason) {
        out += ",\"reason\":";
        write_json_string(out, *summary.reason);
    }
    out.push_back('}');
}

void write_json(std::string& out, const Metrics& metrics) {
    out += "{\"elapsed_ms\":";
    write_json_double(out, metrics.elapsed_ms);
    out += ",\"work_cells\":";
    write_json_uint(out, metrics.work_cells);
    out.push_back('}');
}

void write_json(std::string& out, const IntegrityFingerprint& fingerprint) {
    out += "{\"version\":";
    write_json_string(out, fingerprint.version);
    out += ",\"hash_algorithm\":";
    write_json_string(out, fingerprint.hash_algorithm);
    out += ",\"deterministic_fields_sha256\":";
    write_json_string(out, fingerprint.deterministic_fields_sha256);
    out.push_back('}');
}

void write_json(std::string& out, const AlignmentRecord& record) {
    out += "{\"schema_version\":";
    write_json_string(out, record.schema_version);
    out += ",\"record_type\":";
    write_json_string(out, record.record_type);
    out += ",\"producer\":";
    write_json(out, record.producer);
    out += ",\"pair\":";
    write_json(out, record.pair);
    out += ",\"problem\":";
    write_json(out, record.problem);
    out += ",\"alignment\":";
    write_json(out, record.alignment);
    out += ",\"verification\":";
    write_json(out, record.verification);
    if (record.metrics) {
        out += ",\"metrics\":";
        write_json(out, *record.metrics);
    }
    if (record.integrity) {
        out += ",\"integrity\":";
        write_json(out, *record.integrity);
    }
    out.push_back('}');
}

void write_json(std::string& out, const VerificationReport& report) {
    out += "{\"schema_version\":";
    write_json_string(out, report.schema_version);
    out += ",\"record_type\":";
    write_json_string(out, report.record_type);
    out += ",\"pair\":";
    write_json(out, report.pair);
    out += ",\"problem\":";
    write_json(out, report.problem);
    out += ",\"submitted\":";
    write_json(out, report.submitted);
    out += ",\"verification\":";
    write_json(out, report.verification);
    if (report.reference_window) {
        out += ",\"reference_window\":";
        write_json(out, *report.reference_window);
    }
    out += ",\"metrics\":";
    write_json(out, report.metrics);
    out.push_back('}');
}

void write_json(std::string& out, const ComparisonInputs& inputs) {
    if (inputs.query_sha256 && inputs.target_sha256) {
        out += "{\"query_sha256\":";
        write_json_string(out, *inputs.query_sha256);
        out += ",\"target_sha256\":";
        write_json_string(out, *inputs.target_sha256);
        out.push_back('}');
        return;
    }
    out += "{\"query\":";
    write_json_string(out, inputs.query);
    out += ",\"target\":";
    write_json_string(out, inputs.target);
    if (inputs.query_window) {
        out += ",\"query_window\":";
        write_json(out, *inputs.query_window);
    }
    if (inputs.target_window) {
        out += ",\"target_window\":";
        write_json(out, *inputs.target_window);
    }
    out.push_back('}');
}

void write_json(std::string& out, const ComparisonReport& report) {
    out += "{\"schema_version\":";
    write_json_string(out, report.schema_version);
    out += ",\"record_type\":";
    write_json_string(out, report.record_type);
    out += ",\"inputs\":";
    write_json(out, report.inputs);
    out += ",\"pair\":";
    write_json(out, report.pair);
    out += ",\"problem\":";
    write_json(out, report.problem);
    out += ",\"left\":";
    write_json(out, report.left);
    out += ",\"right\":";
    write_json(out, report.right);
    out += report.objectives_equal ? ",\"objectives_equal\":true" : ",\"objectives_equal\":false";
    out += report.traces_equal ? ",\"traces_equal\":true" : ",\"traces_equal\":false";
    out += report.equivalent ? ",\"equivalent\":true" : ",\"equivalent\":false";
    out += ",\"differences\":";
    write_json_string_list(out, report.differences);
    if (report.target_flank) {
        out += ",\"target_flank\":";
        write_json_uint(out, *report.target_flank);
    }
    out.push_back('}');
}

}  // namespace rux_dp
