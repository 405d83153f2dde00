#!/usr/bin/env python3
"""Writes tests/fixtures/fields/field_forms.json: the stored forms of field parsers, fields and
the field registry, encoded by Python's json and msgpack modules, so that the C++ tests can check
that our writers produce the same bytes and our readers take them back. Run with the project's
venv:
    .venv/bin/python scripts/gen_field_forms.py

Each case holds "json" (compact, keys in declaration order), "msgpack_named" (records as maps of
member name to value) and "msgpack_positional" (records as arrays of their values), the
MessagePack texts in hexadecimal. Enumerations are tagged from outside in every form: a variant
without data is its name, any other a one-entry map from its name to its data.
"""
import json
import pathlib

import msgpack

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "tests" / "fixtures" / "fields" / "field_forms.json"

ADDRESS = "0x00000000000000000000000000000000000000ab"


class Rec:
    """A record: a map in the named form, an array of its values in the positional form."""

    def __init__(self, *members):
        self.members = members


def render(value, named):
    if isinstance(value, Rec):
        if named:
            return {k: render(v, named) for k, v in value.members}
        return [render(v, named) for _, v in value.members]
    if isinstance(value, dict):
        return {k: render(v, named) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [render(v, named) for v in value]
    return value


def index(i):
    """A whitelist position: [position, unit]."""
    return [i, None]


def tagged(name, body):
    """A polymorphic member: {registered type name: the type's own form}."""
    return {name: body}


# ---- parsers and fields of the registry ---------------------------------------------------------

def config_option(type_, name, positional):
    return Rec(("type", type_), ("name", name), ("positional", positional))


CONFIG_PARSER = Rec(
    ("components", [{"TokenWhitelist": ["USDC", "WETH"]}]),
    ("fields", [["dex_spot", []], ["total_volume", [config_option("Token", "token", True)]],
                ["note", [config_option("Option<String>", "text", False)]]]),
)

REGISTRY_CASES = {
    "common_parser": tagged("CommonFieldParser", Rec(("whitelist", ["USDC", "WETH"]))),
    "empty_parser": tagged("EmptyFieldParser", None),
    "global_parser": tagged("GlobalFieldParser", Rec()),
    "variable_parser": tagged("AgentVariableParser", Rec(("variables", {"alice": ["x", "y"], "bob": []}))),
    "any_protocol_parser": tagged("AgentAnyProtocolFieldParser", Rec(("whitelist", ["wETH\u00e9"]))),
    "config_parser": tagged("ConfigFieldParser", CONFIG_PARSER),
    # an empty field list is left out
    "config_parser_without_fields": tagged("ConfigFieldParser", Rec(("components", []))),
    "common_field": tagged("CommonField", {"MarketSpot": Rec(("pair", Rec(("base", index(0)), ("quote", index(1)))))}),
    "global_field_current_time": tagged("GlobalField", "CurrentTime"),
    "global_field_last_update": tagged("GlobalField", "LastUpdate"),
    "agent_variable": tagged("AgentVariable", "x"),
    "wallet_holdings": tagged("AgentAnyProtocolField", {"WalletHoldings": Rec(("token", index(2)))}),
    "net_position": tagged("AgentAnyProtocolField", "NetPosition"),
    "total_holding": tagged("AgentAnyProtocolField", "TotalHolding"),
    "pnl": tagged("AgentAnyProtocolField", "Pnl"),
    "total_fees": tagged("AgentAnyProtocolField", "TotalFees"),
    "config_field": tagged("ConfigField", Rec(("index", 3), ("options", [
        {"Token": "A"},
        {"TokenId": index(0)},
        {"TokenPair": "A/B"},
        {"TokenIdPair": Rec(("base", index(1)), ("quote", index(0)))},
        {"Identifier": "i"},
        {"IdentifierOrAddress": ADDRESS},
        {"Address": ADDRESS},
        {"String": "s \u00e9"},
        "None",
    ]))),
    # an aggregation table over fields: [target, [algorithm, [fields...]]] entries
    "aggregations": [
        [tagged("AgentAnyProtocolField", "TotalFees"),
         ["Sum", [tagged("AgentAnyProtocolField", "Pnl"),
                  tagged("AgentAnyProtocolField", {"WalletHoldings": Rec(("token", index(1)))})]]],
        [tagged("GlobalField", "CurrentTime"), ["Sum", []]],
    ],
    "registry": Rec(
        ("base_parser", tagged("GlobalFieldParser", Rec())),
        ("agents", ["alice", "bob"]),
        ("parsers", {
            "all": Rec(("agent", tagged("AgentAnyProtocolFieldParser", Rec(("whitelist", ["WETH", "USDC"])))),
                       ("protocol", tagged("EmptyFieldParser", None))),
            "variables": Rec(("agent", tagged("AgentVariableParser", Rec(("variables", {})))),
                             ("protocol", tagged("EmptyFieldParser", None))),
            "common": Rec(("agent", tagged("EmptyFieldParser", None)),
                          ("protocol", tagged("CommonFieldParser", Rec(("whitelist", ["WETH", "USDC"]))))),
            "pool": Rec(("agent", tagged("ConfigFieldParser", CONFIG_PARSER)),
                        ("protocol", tagged("ConfigFieldParser", CONFIG_PARSER))),
        }),
    ),
}

# ---- the pool's parsers and fields --------------------------------------------------------------

def protocol_field(variant, **members):
    if not members:
        return tagged("FieldUniswapV3", variant)
    return tagged("FieldUniswapV3", {variant: Rec(*members.items())})


def agent_field(variant, *members):
    return tagged("FieldAgentUniswapV3", {variant: Rec(*members)})


POOL_CASES = {
    "pool_parser": tagged("UniswapV3Parser", Rec(("whitelist", ["USDC", "WETH"]))),
    "pool_parser_empty": tagged("UniswapV3Parser", Rec(("whitelist", []))),
    "agent_parser": tagged("AgentUniswapV3Parser", Rec(("whitelist", ["USDC", "WETH"]))),
    "dex_spot": protocol_field("DexSpot"),
    "liquidity": protocol_field("Liquidity"),
    "total_volume_numeraire": protocol_field("TotalVolumeNumeraire"),
    "total_volume": protocol_field("TotalVolume", token=index(1)),
    "total_holdings": protocol_field("TotalHoldings", token=index(0)),
    "total_fees_numeraire": protocol_field("TotalFees", token=None),
    "total_fees_token": protocol_field("TotalFees", token=index(1)),
    "total_value_locked": protocol_field("TotalValueLocked"),
    "current_tick": protocol_field("CurrentTick"),
    "agent_active_liquidity": agent_field("ActiveLiquidity", ("position", None)),
    "agent_liquidity": agent_field("Liquidity", ("position", "p1")),
    "agent_token_amount": agent_field("TokenAmount", ("token", index(1)), ("position", None)),
    "agent_token_amount_position": agent_field("TokenAmount", ("token", index(0)), ("position", "p1")),
    "agent_net_position": agent_field("NetPosition", ("position", "")),
    "agent_total_fees": agent_field("TotalFees", ("position", "p \u00e9")),
    "agent_fees_not_collected": agent_field("FeesNotCollected", ("token", None), ("position", None)),
    "agent_fees_collected": agent_field("FeesCollected", ("token", index(1)), ("position", "p1")),
    "agent_abs_impermanent_loss": agent_field("AbsImpermanentLoss", ("position", None)),
    "agent_perc_impermanent_loss": agent_field("PercImpermanentLoss", ("position", "p1")),
    "agent_static_ptf_value": agent_field("StaticPtfValue", ("position", None)),
    "agent_permanent_loss": agent_field("PermanentLoss", ("position", "p1")),
    "agent_loss_versus_rebalancing": agent_field("LossVersusRebalancing", ("position", None)),
    "agent_total_fees_relative_to_lvr": agent_field("TotalFeesRelativeToLvr", ("position", "p1")),
    "agent_lower_bound_price": agent_field("LowerBoundPrice", ("position", "p1")),
    "agent_upper_bound_price": agent_field("UpperBoundPrice", ("position", "")),
}


def forms(value):
    return {
        "json": json.dumps(render(value, True), separators=(",", ":"), ensure_ascii=False),
        "msgpack_named": msgpack.packb(render(value, True)).hex(),
        "msgpack_positional": msgpack.packb(render(value, False)).hex(),
    }


cases = {name: forms(v) for name, v in {**REGISTRY_CASES, **POOL_CASES}.items()}
OUT.parent.mkdir(parents=True, exist_ok=True)
OUT.write_text(json.dumps(cases, indent=2, sort_keys=True, ensure_ascii=False) + "\n")
print(f"wrote {OUT}")
