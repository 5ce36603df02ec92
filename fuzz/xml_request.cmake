qv_fuzz_target(xml_request DEPS logon)
