#!/usr/bin/python3
# Reads an iCalendar feed on standard input with Debian's python3-icalendar
# and prints what a calendar would take from it, as JSON: each event with its
# times in UTC, and whether the feed's VTIMEZONE gives, half hour by half
# hour over the events' span, the same offsets as the system's zone database.
import json
import sys
from datetime import timedelta, timezone

from icalendar import Calendar
from zoneinfo import ZoneInfo

calendar = Calendar.from_ical(sys.stdin.buffer.read())
events = []
for event in calendar.walk("VEVENT"):
    start, end = event.decoded("DTSTART"), event.decoded("DTEND")
    categories = event.get("CATEGORIES")
    events.append({
        "uid": str(event.get("UID")),
        "summary": str(event.get("SUMMARY")),
        "categories": [str(c) for c in categories.cats] if categories is not None else [],
        "description": str(event.get("DESCRIPTION", "")),
        "tzid": event["DTSTART"].params.get("TZID", ""),
        "start": start.astimezone(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
        "end": end.astimezone(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    })

zones = calendar.walk("VTIMEZONE")
agrees = None
if zones and events:
    ours = zones[0].to_tz()
    system = ZoneInfo(str(zones[0]["TZID"]))
    moment = min(e.decoded("DTSTART") for e in calendar.walk("VEVENT")).astimezone(timezone.utc) - timedelta(days=2)
    last = max(e.decoded("DTEND") for e in calendar.walk("VEVENT")).astimezone(timezone.utc) + timedelta(days=2)
    agrees = True
    while moment <= last:
        if moment.astimezone(ours).utcoffset() != moment.astimezone(system).utcoffset():
            agrees = False
            break
        moment += timedelta(minutes=30)

print(json.dumps({"events": events, "timezones": len(zones), "timezoneAgrees": agrees}))
